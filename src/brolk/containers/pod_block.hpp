#pragma once
#include "brolk/containers/detail/IMPL_pod_block.hpp"
