// The entry frame's process-wide parts: the fault exception type and deferred releases.
#include "python/entry.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace ovra::python {
namespace {

thread_local int lock_depth = 0;
thread_local bool short_work = false;
// The thread state the innermost LockReleasedScope of this thread saved.
thread_local PyThreadState* released_state = nullptr;

// References dropped by threads that did not hold the interpreter lock; released by the next
// thread that enters the module.
std::mutex deferred_mutex;
std::vector<PyObject*>* deferred = nullptr;  // never freed: references may arrive at exit

void release_deferred() {
  std::vector<PyObject*> batch;
  {
    std::lock_guard lock(deferred_mutex);
    if (deferred == nullptr || deferred->empty()) return;
    batch.swap(*deferred);
  }
  for (PyObject* object : batch) Py_DECREF(object);
}

[[noreturn]] void fault_while_faulting() {
  std::fputs(messages::kFaultWhileFaulting, stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

PyObject* fault_exception_type() {
  // Process-wide and never torn down. Should two threads race on first use, one type wins and
  // the other is dropped.
  static std::atomic<PyObject*> cached{nullptr};
  if (PyObject* type = cached.load(std::memory_order_acquire)) return type;
  PyObject* made = PyErr_NewExceptionWithDoc(
      "quorvestin.ovra.NativeFault",
      "A defect inside the native engine (a broken internal invariant), not a problem of the "
      "input. Derived from BaseException so that handlers for Exception do not hide it.",
      PyExc_BaseException, nullptr);
  if (made == nullptr) return nullptr;
  PyObject* expected = nullptr;
  if (!cached.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) {
    Py_DECREF(made);
    return expected;
  }
  return made;
}

void raise_fault(const char* text) {
  PyObject* type = fault_exception_type();
  if (type == nullptr) fault_while_faulting();
  PyObject* message =
      PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(std::strlen(text)), "replace");
  if (message == nullptr) fault_while_faulting();
  PyErr_SetObject(type, message);
  Py_DECREF(message);
}

LockHeldScope::LockHeldScope() noexcept : saved_short_work_(std::exchange(short_work, false)) {
  if (lock_depth++ == 0) release_deferred();
}

LockHeldScope::~LockHeldScope() {
  --lock_depth;
  short_work = saved_short_work_;
}

bool lock_held_here() noexcept { return lock_depth > 0; }

LockReleasedScope::LockReleasedScope() noexcept
    : state_(PyEval_SaveThread()),
      saved_depth_(std::exchange(lock_depth, 0)),
      saved_released_(std::exchange(released_state, state_)) {}

LockReleasedScope::~LockReleasedScope() {
  released_state = saved_released_;
  lock_depth = saved_depth_;
  PyEval_RestoreThread(state_);
}

LockRetakenScope::LockRetakenScope() : state_(released_state) {
  if (state_ == nullptr) base::internal_fault("lock retaken outside a released scope");
  PyEval_RestoreThread(state_);
  held_.emplace();
}

LockRetakenScope::~LockRetakenScope() {
  held_.reset();
  PyEval_SaveThread();
}

ShortWorkScope::ShortWorkScope(bool keep) noexcept : saved_(short_work) { short_work = keep; }

ShortWorkScope::~ShortWorkScope() { short_work = saved_; }

bool short_work_here() noexcept { return short_work; }

void release_reference(PyObject* object) noexcept {
  if (object == nullptr) return;
  if (lock_depth > 0) {
    Py_DECREF(object);
    return;
  }
  try {
    std::lock_guard lock(deferred_mutex);
    if (deferred == nullptr) deferred = new std::vector<PyObject*>();
    deferred->push_back(object);
  } catch (...) {
    // Out of memory while deferring: leaking one reference is the only safe choice.
  }
}

}  // namespace ovra::python
