/*
 * Forwards the info-level check to LogProbe, which briefly caches its answer.
 */
#include "Runtime/Log.h"

#include "Runtime/LogProbe.h"

namespace comm_methodlib {

// Also false once CExitSequence::Finished() holds.
bool InfoLogWritten() { return runtime::LogProbe::InfoMayBeWritten(); }

}  // namespace comm_methodlib
