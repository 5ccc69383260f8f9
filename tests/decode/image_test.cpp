#include "fcdecode.h"
#include <gtest/gtest.h>
