// Placeholder until the folder watcher lands.
#include "library/app_state.h"

namespace fh::library {
struct WatchEntry {};
void WatchEntryDeleter::operator()(WatchEntry* entry) const { delete entry; }
}  // namespace fh::library
