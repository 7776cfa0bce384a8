// The small group of q lives with the linear-response library (response/small_group_q.hpp).
#pragma once

#include "response/small_group_q.hpp"
