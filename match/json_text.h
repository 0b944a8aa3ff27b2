// The JSON texts the match hands to onlookers, written by nlohmann-json.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace tarnel {

// Objects keep their members in the order written.
using Json = nlohmann::ordered_json;

// value as one line of JSON. The characters that mean something to HTML are
// escaped too, so the text may sit anywhere; broken UTF-8 becomes U+FFFD.
std::string JsonText(const Json& value);
// The same for a value whose objects keep their members in name order.
std::string SortedJsonText(const nlohmann::json& value);

}  // namespace tarnel
