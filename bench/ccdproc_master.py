#!/usr/bin/python3
"""Master bias with ccdproc, for side-by-side timing and a bit-for-bit check.

    ccdproc_master.py OUT.f64 FRAME...

Average after dropping the two lowest and two highest values of each pixel
(clip_extrema), written as raw little-endian doubles, row-major [y][x].
"""
import sys
import warnings

import numpy as np
from ccdproc import combine

warnings.simplefilter("ignore")
out, files = sys.argv[1], sys.argv[2:]
master = combine(files, method="average", clip_extrema=True, nlow=2, nhigh=2,
                 unit="adu", dtype=np.float64, mem_limit=16e9)
np.ascontiguousarray(master.data, dtype="<f8").tofile(out)
print("master %d x %d, sum %.6f" % (master.data.shape[1], master.data.shape[0],
                                    float(np.sum(master.data))))
