/*
 * Throws the engine's invariant fault, which keeps the caller's text pointer uncopied.
 */
#include "base/internal_fault.h"

namespace ovra::base {

void internal_fault(const char* text) { throw InternalFault(text); }

}  // namespace ovra::base
