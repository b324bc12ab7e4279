#pragma once
#include "brolk/containers/detail/IMPL_pod_array_2D.hpp"
