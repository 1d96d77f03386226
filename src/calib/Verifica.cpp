#include "calib/Calibration.h"
