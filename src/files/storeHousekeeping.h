// storeHousekeeping - listing, expiring and merging the collections that wait in the store
//
// A collection is one directory under "<TMP or /tmp>/parts": the fragments of one
// message or the pieces of one split file. Directories and the "parts" directory
// itself are taken only when lstat shows a real directory owned by this user, as
// when storing; anything else is reported (EPERM) and left alone. Neither function
// reads an input. Both walk the store once and keep nothing per collection, so
// their memory stays flat however many collections there are.
//
// mergeStore takes the collections of another store (the one a run with TMP set to
// base made: base/parts) into this run's store, one at a time, holding both: each
// piece is copied under its temporary name and renamed into place, the store is
// synced, and only then do the pieces leave the other store, so a run killed at any
// moment loses nothing and the same merge given again finishes the job. A piece this
// store has already keeps its bytes (a warning when the other's differ); a collection
// another process holds is left for a later merge; one that a killed run was
// finishing there is left for a run on that store. A store of another format version
// is refused whole. A collection that completes is finished as storing its last
// piece would have finished it.
#pragma once

#include <string>

#include "files/collection.h"

namespace vexfold {

// Reports each collection (reportPendingCollection); false when the store could
// not be listed (reported).
bool listPendingCollections();
// Removes each collection whose newest file is older than days days, under its
// directory lock taken without waiting (a collection in use is reported and kept),
// and reports each removal; false when something could not be listed or removed.
bool expireCollections(long days);
// Merges the store under base into this run's; messageFinish and fileFinish finish
// the collections of each kind. False when something was not merged (reported).
bool mergeStore(const std::string& base, FinishCollection messageFinish, FinishCollection fileFinish, bool extractText);

}  // namespace vexfold
