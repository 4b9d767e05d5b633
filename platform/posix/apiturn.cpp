#include "platform/apiturn.h"

#include <pthread.h>

namespace {

// Statically initialised, so that calls made while libraries are loaded
// and from exit handlers find it ready; never destroyed.
pthread_mutex_t turnlock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

}  // namespace

vqplat::apiturn::apiturn() { pthread_mutex_lock(&turnlock); }

vqplat::apiturn::~apiturn() { pthread_mutex_unlock(&turnlock); }
