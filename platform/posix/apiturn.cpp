#include "platform/apiturn.h"

#include <pthread.h>

namespace {

// Statically initialised, so that calls made while libraries are loaded
// and from exit handlers find it ready; never destroyed.
pthread_mutex_t turnlock = PTHREAD_MUTEX_INITIALIZER;

// How many turns this thread holds. The lock is taken by the outermost
// only: a call from inside a call counts here and touches the lock no more,
// which a recursive mutex would do with an owner check and a count of its
// own on every call.
thread_local unsigned turns = 0;

}  // namespace

vqplat::apiturn::apiturn() {
  if (turns++ == 0) pthread_mutex_lock(&turnlock);
}

vqplat::apiturn::~apiturn() {
  if (--turns == 0) pthread_mutex_unlock(&turnlock);
}
