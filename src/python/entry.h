// The frame every call from the interpreter into the module runs in: it keeps C++ exceptions
// from crossing into the interpreter and turns an engine fault into the fault exception.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <new>
#include <optional>
#include <type_traits>

#include "base/internal_fault.h"
#include "python/messages.h"

namespace ovra::python {

// The fault exception type (derived directly from BaseException, so `except Exception` does
// not swallow an engine defect). Created once per process; nullptr with an error set when it
// cannot be created. Borrowed reference.
PyObject* fault_exception_type();

// Sets the fault exception with `text`. Ends the process if even that is impossible.
void raise_fault(const char* text);

// Notes on the current thread that the interpreter lock is held, for as long as it lives, and
// applies the releases that were deferred while it was not held. An entry reached from inside
// another (a finalizer run by a collection, say) starts outside the caller's ShortWorkScope.
class LockHeldScope {
 public:
  LockHeldScope() noexcept;
  ~LockHeldScope();
  LockHeldScope(const LockHeldScope&) = delete;
  LockHeldScope& operator=(const LockHeldScope&) = delete;

 private:
  bool saved_short_work_;
};

// True when this thread is inside an entry frame (holding the interpreter lock).
bool lock_held_here() noexcept;

// Releases the interpreter lock for as long as it lives (the long engine operations run so) and
// notes on the thread that the lock is not held, so that references dropped meanwhile are
// deferred. Retakes the lock when it ends, also when it ends by an exception.
class LockReleasedScope {
 public:
  LockReleasedScope() noexcept;
  ~LockReleasedScope();
  LockReleasedScope(const LockReleasedScope&) = delete;
  LockReleasedScope& operator=(const LockReleasedScope&) = delete;

 private:
  PyThreadState* state_;
  int saved_depth_;
  PyThreadState* saved_released_;
};

// While it lives with `keep` set, `without_lock` keeps the interpreter lock on this thread: for
// work on an input so small that handing the lock over and back (and, with other threads
// waiting, the switch that follows) costs more than the work holds the lock.
class ShortWorkScope {
 public:
  explicit ShortWorkScope(bool keep) noexcept;
  ~ShortWorkScope();
  ShortWorkScope(const ShortWorkScope&) = delete;
  ShortWorkScope& operator=(const ShortWorkScope&) = delete;

 private:
  bool saved_;
};

// True inside a ShortWorkScope that keeps the lock.
bool short_work_here() noexcept;

// Runs `body` with the interpreter lock released (held inside a ShortWorkScope that keeps it);
// touches no Python object.
template <typename Body>
decltype(auto) without_lock(Body&& body) {
  if (short_work_here()) return body();
  LockReleasedScope released;
  return body();
}

// Takes the interpreter lock back, inside a LockReleasedScope, for as long as it lives: for the
// Python objects a long operation makes as it goes. It resumes the thread state that scope saved,
// so the lock comes back to the same interpreter and thread.
class LockRetakenScope {
 public:
  // A broken invariant (InternalFault) outside a LockReleasedScope.
  LockRetakenScope();
  ~LockRetakenScope();
  LockRetakenScope(const LockRetakenScope&) = delete;
  LockRetakenScope& operator=(const LockRetakenScope&) = delete;

 private:
  PyThreadState* state_;
  std::optional<LockHeldScope> held_;
};

// Runs `body` with the interpreter lock held: at once where it is held, else (inside
// without_lock) taking it back for the call.
template <typename Body>
decltype(auto) with_lock(Body&& body) {
  if (lock_held_here()) return body();
  LockRetakenScope retaken;
  return body();
}

// Drops a Python reference: at once when this thread holds the interpreter lock, otherwise at
// the next entry into the module. For owners released while the lock is not held.
void release_reference(PyObject* object) noexcept;

// Runs `body` inside the entry frame; after a C++ exception it returns `failure` (the
// interpreter's failure value for the slot) with the exception set: InternalFault -> fault
// exception with its text; std::bad_alloc -> MemoryError; anything else -> fault exception with a
// fixed text.
template <typename Body>
auto run_entry(auto failure, Body&& body) noexcept -> decltype(body()) {
  LockHeldScope held;
  try {
    return body();
  } catch (const base::InternalFault& fault) {
    raise_fault(fault.what());
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (...) {
    raise_fault(messages::kUnexpectedFailure);
  }
  return failure;
}

}  // namespace ovra::python

namespace ovra::python {

// A module function or method with the vectorcall convention, run inside the entry frame. Use as
// {"name", fastcall_entry<body>, METH_FASTCALL | METH_KEYWORDS, "name(params)\n--\n\n"}.
using FastcallBody = PyObject* (*)(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                   PyObject* kwnames);

template <FastcallBody Body>
PyObject* fastcall_entry(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                         PyObject* kwnames) {
  return run_entry(static_cast<PyObject*>(nullptr),
                   [&] { return Body(self, args, nargs, kwnames); });
}

template <FastcallBody Body>
constexpr PyCFunction fastcall_function() {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fastcall_entry<Body>));
}

// A constructor (tp_new) run inside the entry frame.
using ConstructorBody = PyObject* (*)(PyTypeObject* type, PyObject* args, PyObject* kwargs);

template <ConstructorBody Body>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_entry(static_cast<PyObject*>(nullptr), [&] { return Body(type, args, kwargs); });
}

}  // namespace ovra::python
