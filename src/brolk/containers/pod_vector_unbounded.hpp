#pragma once
#include "brolk/containers/detail/IMPL_pod_vector_unbounded.hpp"
