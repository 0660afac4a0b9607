#pragma once

// Swaps two entries in one step: afterwards each name leads to what the other led to, and no
// moment exists at which either name is missing. Both must lie on the same volume; the two folders
// may differ. Each folder is given by a held descriptor, so nothing resolves a path through a
// folder that others may write in. Used to put a complete new bundle in place of the installed one,
// so a Mac is never without a working copy.
//
// Throws std::system_error with the operating system's error when the system refuses (a volume
// that cannot swap, a busy or missing entry, an entry already at a moved entry's new name); the
// entries are then as they were. `description` names the two in the message.

#include <string>

namespace Vantrell {

void ExchangeEntries(int firstFolder, const std::string& firstName, int secondFolder, const std::string& secondName,
                     const std::string& description);

// Moves the entry to a name where nothing is, never replacing what is there.
void MoveEntryToFreeName(int fromFolder, const std::string& fromName, int toFolder, const std::string& toName,
                         const std::string& description);

}  // namespace Vantrell
