// pendingDescription - the description that waits for the next output file
//
// A text without a file of its own (a text part without a name, the text before a
// uuencoded or yEnc file) becomes the pending description: a later one replaces it,
// the next output file takes it as its ".dsc" (never replacing a file: when that
// name exists it stays pending), the end of a multipart drops it, and one that no
// file took is left in the output directory as "tempdesc.txt" when the run ends.
// It is held in memory up to 64 KiB and in an unnamed file of the run's own beyond
// that, so text parts cost no file of their own. A "tempdesc.txt" already in the
// output directory (left by an earlier run) is pending until a description replaces
// it, a file takes it or a multipart drops it; of several runs sharing the
// directory exactly one takes it (it stays locked while taken), and a run's own
// leftover never replaces another's: when "tempdesc.txt" is taken it is kept as
// "tempdesc-N.txt", with a warning. The name is only ever opened as a regular file,
// never through a symbolic link.
//
// One description is written at a time. A run that ends through exit() or a signal
// loses a description still held in memory or in its unnamed file.
#pragma once

#include <cstdio>

namespace vexfold {

inline constexpr const char* pendingDescriptionName = "tempdesc.txt";

// Starts a new description, which replaces the one pending once endDescription
// ends it. Null with errno set when no stream can be made for it.
std::FILE* startDescription();
// As startDescription, but the text becomes "tempdesc.txt" as soon as it ends (held
// by the run while that name is free): for a text whose only other copy is about
// to be removed, so that a killed run still leaves it.
std::FILE* startDescriptionOnDisk();
// Ends a description from startDescription: from now on it is the pending one.
// A failure to write it has been reported; it is not pending then.
void endDescription(std::FILE* text);
// True unless it is known that no description is pending.
bool descriptionMayBePending();
// Gives the pending description to a new file: base in the open directory, named
// descriptionName in reports. Nothing happens when the name exists or cannot be
// created; a description that cannot be written there is reported and dropped.
// With durable, the new file and its directory entry are synced. True when it was
// moved.
bool attachDescription(int directory, const char* base, const char* descriptionName, bool durable);
// --list: the pending description would go to descriptionName beside fileName
// unless that name exists (on disk or listed); reported and noted as listed then.
// True when it would move.
bool attachListedDescription(const char* descriptionName, const char* fileName);
// True when the file open at fd holds exactly the pending description's bytes.
bool descriptionHeldBy(int fd);
// Drops the pending description.
void dropDescription();
// Leaves a description no file took as "tempdesc.txt" ("tempdesc-N.txt" when that
// name is taken): the end of the run. Anything but a regular file at the name is
// never written through; that is reported.
void storeDescription();
// Forgets what is known of the output directory: a "tempdesc.txt" there counts as
// pending again and one held in memory is dropped. For callers that change
// directory or plant the file themselves (tests).
void resetPendingDescription();

}  // namespace vexfold
