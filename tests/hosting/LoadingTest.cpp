#include "TestKit.h"
