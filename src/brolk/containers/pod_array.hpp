#pragma once
#include "brolk/containers/detail/IMPL_pod_array.hpp"
