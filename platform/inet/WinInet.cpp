#include "WinInet.h"
