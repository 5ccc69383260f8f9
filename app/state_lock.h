// state_lock.h - one server to a state file and to a spool directory.
//
// Two servers on one state file or spool print each other's queued jobs
// again, remove each other's documents as unused and save over each other's
// state, so a server takes both for itself before it reads them.
#ifndef FCAPP_STATE_LOCK_H
#define FCAPP_STATE_LOCK_H

#include <string>

namespace fcapp {

// Takes, for the life of the process, an exclusive lock on STATE.lock
// (made beside the state file, mode 0600) and on the spool directory.
// False, with why, when another process holds either; a lock that cannot
// be taken for another reason (a read-only directory, say) is no refusal:
// the state's own writes report that.
bool lockStateAndSpool(const std::string &statePath, const std::string &spool, std::string &why);

} // namespace fcapp

#endif // FCAPP_STATE_LOCK_H
