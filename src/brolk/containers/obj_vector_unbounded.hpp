#pragma once
#include "brolk/containers/detail/IMPL_obj_vector_unbounded.hpp"
