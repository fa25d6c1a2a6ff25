# cython: language_level=3, binding=True, embedsignature=True
# distutils: language = c++
#
# The rorivo extension module. Start-up runs top to bottom in this order:
# extension types, standard and third-party imports, logging set-up, enums,
# the module flag, then the Python classes of the project, source and
# real-time layers. The included files keep each type in its own file.

cimport plog

import csv
import glob
import os
import re
import select
import socket
import sys
import threading
from enum import Enum
from io import TextIOWrapper
from typing import Callable
from zipfile import PyZipFile, ZipFile
import h5py
import lxml.etree as etree
import numpy as np

plog.init_plog_all_statically_message_only_console_cerr(plog.error)

include "enums.pxi"

__warn_deprecated__ = True
