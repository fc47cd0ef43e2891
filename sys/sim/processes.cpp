// Carbon process enumeration.
#include <fmt/format.h>

#include "cf_objects.h"
#include "journal.h"
#include "model.h"
#include "sys/processes.h"

namespace sys {
using namespace sys::sim;

// Callers walk the list by passing each result back in. With processes A and B, the start value
// gives A, A gives B, and B gives procNotFound and resets the number to the start value.
OSErr GetNextProcess(ProcessSerialNumber* psn) {
  ensure_initialized();
  if (psn == nullptr) return static_cast<OSErr>(paramErr);
  const std::string before = psn_text(psn);
  OSErr result = procNotFound;
  {
    Model& m = model();
    Lock lock(m.mutex);
    std::size_t next = 0;
    if (psn->highLongOfPSN != 0 || psn->lowLongOfPSN != kNoProcess) {
      // Starting at the end means that a number not in the list finishes the walk instead of
      // restarting it.
      next = m.process_order.size();
      for (std::size_t i = 0; i < m.process_order.size(); ++i) {
        const AppState& s = m.processes[m.process_order[i]].state;
        if (s.psn_high == psn->highLongOfPSN && s.psn_low == psn->lowLongOfPSN) next = i + 1;
      }
    }
    if (next < m.process_order.size()) {
      const AppState& s = m.processes[m.process_order[next]].state;
      *psn = {s.psn_high, s.psn_low};
      result = noErr;
    } else {
      *psn = {0, kNoProcess};
    }
  }
  journal_record("GetNextProcess", before, result == noErr ? psn_text(psn) : "procNotFound");
  return result;
}

OSStatus GetProcessPID(const ProcessSerialNumber* psn, pid_t* pid) {
  ensure_initialized();
  if (psn == nullptr || pid == nullptr) return paramErr;
  // A planned fault answers before the model is looked at; its code 0 stands for procNotFound, and
  // another code is returned as it is.
  if (auto fault = match_fault("GetProcessPID", {std::nullopt, std::nullopt, psn_text(psn)}))
    return static_cast<OSStatus>(fault->code == 0 ? procNotFound : fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = process_by_psn(m, *psn);
  if (p == nullptr) return procNotFound;
  *pid = p->state.pid;
  return noErr;
}

OSStatus CopyProcessName(const ProcessSerialNumber* psn, CFStringRef* name) {
  ensure_initialized();
  if (psn == nullptr || name == nullptr) return paramErr;
  *name = nullptr;
  // The name is already null here, so a fault or an unknown process leaves no stale string behind.
  // On success the caller owns the string, by the Core Foundation Copy rule.
  if (auto fault = match_fault("CopyProcessName", {std::nullopt, std::nullopt, psn_text(psn)}))
    return static_cast<OSStatus>(fault->code == 0 ? procNotFound : fault->code);
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = process_by_psn(m, *psn);
  if (p == nullptr) return procNotFound;
  *name = make_string(p->state.name);
  return noErr;
}

OSStatus GetProcessForPID(pid_t pid, ProcessSerialNumber* psn) {
  ensure_initialized();
  if (psn == nullptr) return paramErr;
  Model& m = model();
  Lock lock(m.mutex);
  ProcessRec* p = find_process(m, pid);
  // A record whose process has ended counts as not found, and `psn` is then left untouched.
  if (p == nullptr || !p->state.alive) return procNotFound;
  *psn = {p->state.psn_high, p->state.psn_low};
  return noErr;
}

}  // namespace sys
