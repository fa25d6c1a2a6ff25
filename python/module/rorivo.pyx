# cython: language_level=3, binding=True, embedsignature=True
# distutils: language = c++
#
# The rorivo extension module. Cython readies the extension types before the
# module body runs; the body then runs top to bottom: standard and third-party
# imports, logging set-up, enums, the module flag, the module-level functions,
# the methods of the extension types (their enum defaults are evaluated where
# the class statement stands, so the types come after the enums), then the
# Python classes of the project, source and real-time layers.

cimport cython
cimport plog
# Loads NumPy's C interface and checks its type objects when the module starts,
# so a missing or incompatible NumPy fails the import before anything else.
cimport numpy

import csv
import errno
import fcntl
import glob
import os
import re
import select
import shlex
import socket
import stat
import sys
import threading
import warnings
from enum import Enum
from io import TextIOWrapper
from typing import Callable
from zipfile import ZIP_DEFLATED, ZIP_STORED, BadZipFile, PyZipFile, ZipFile, ZipInfo
import h5py
import lxml.etree as etree
import numpy as np

plog.init_plog_all_statically_message_only_console_cerr(plog.error)

include "enums.pxi"

__warn_deprecated__ = True

# Module-level functions.
include "sources/change_file_extension.pxi"

# Helpers shared by the extension types (C functions only: nothing runs here).
include "conventions.pxi"
include "geometry.pxi"
include "value_columns.pxi"
include "data_set_files.pxi"
include "hdf5_entries.pxi"
include "file_replacement.pxi"
include "project/project_archive.pxi"
include "project/zip_members.pxi"
include "project/known_archives.pxi"
include "calibration/calibration_text.pxi"
include "calibration/geometry_arguments.pxi"
include "calibration/calibration_writer.pxi"
include "calibration/calibration_reader.pxi"
include "calibration/inverse_mapping_reader.pxi"

# Extension types, in the order TeskData, TeskDataSet, Rotation,
# RigidTransformation, ProjectCalibration.
include "tesk_data.pxi"
include "tesk_data_set.pxi"
include "rotation.pxi"
include "rigid_transformation.pxi"
include "calibration/project_calibration.pxi"

# Python classes: sources, project, RTClientMessageType and RTClient. Their
# annotations only document (annotation_typing is off for each): an argument
# of one builtin type is declared with it ("str name not None: str"), so that
# Cython tests it exactly with one text on every Python version, where an
# annotated one would carry a note on subclasses that moves between versions;
# an exact int, which no declaration can ask for, is tested by exact_argument.
include "sources/hdf5_entry_prefetch.pxi"
include "sources/name_positions.pxi"
include "sources/tesk_data_set_reader.pxi"
include "sources/tesk_data_set_writer.pxi"
include "sources/tesk_data_set_io.pxi"
include "project/project_document.pxi"
include "project/document_index.pxi"
include "project/file_groups.pxi"
include "project/start_points.pxi"
include "project/polygon_masks.pxi"
include "project/analog_data.pxi"
include "project/project_saving.pxi"
include "project/aoi_polygon.pxi"
include "project/project_file.pxi"
include "realtime/rt_client_message_type.pxi"
include "realtime/rt_frames.pxi"
include "realtime/rt_client.pxi"
