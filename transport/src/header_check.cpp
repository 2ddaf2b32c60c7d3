#include "tovelink/tovelink.h"
