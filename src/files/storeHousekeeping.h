// storeHousekeeping - listing and expiring the collections that wait in the store
//
// A collection is one directory under "<TMP or /tmp>/parts": the fragments of one
// message or the pieces of one split file. Directories and the "parts" directory
// itself are taken only when lstat shows a real directory owned by this user, as
// when storing; anything else is reported (EPERM) and left alone. Neither function
// reads an input. Both walk the store once and keep nothing per collection, so
// their memory stays flat however many collections there are.
#pragma once

namespace vexfold {

// Reports each collection (reportPendingCollection); false when the store could
// not be listed (reported).
bool listPendingCollections();
// Removes each collection whose newest file is older than days days, under its
// directory lock taken without waiting (a collection in use is reported and kept),
// and reports each removal; false when something could not be listed or removed.
bool expireCollections(long days);

}  // namespace vexfold
