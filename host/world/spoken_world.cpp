/*
 * Passes each Say and Whisper to the wrapped world first, then tells the registered listeners the
 * words with its result, whatever that is.
 */
#include "host/world/spoken_world.h"

namespace tarnel {

int SpokenWorld::Listen(Listener listener) {
  const int id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void SpokenWorld::Unlisten(int id) { listeners_.erase(id); }

void SpokenWorld::Tell(const SpokenWords& words) {
  // A listener may stop listening while it is told.
  const auto listeners = listeners_;
  // Goes in id order; a listener removed during the round is still told this once.
  for (const auto& [id, listener] : listeners) listener(words);
}

int SpokenWorld::Say(const std::string& text) {
  const int result = inner_.Say(text);
  Tell({false, 0, text, result});
  return result;
}

int SpokenWorld::Whisper(int32_t session, const std::string& text) {
  const int result = inner_.Whisper(session, text);
  Tell({true, session, text, result});
  return result;
}

}  // namespace tarnel
