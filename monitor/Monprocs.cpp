#include "monitor/Monprocs.h"
