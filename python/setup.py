"""The module's version is the library's, from the project's CMakeLists.txt
beside this folder (pip install ./python, with --no-build-isolation where no
package index is reachable)."""
import os
import re

from setuptools import setup

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "..", "CMakeLists.txt"), encoding="utf-8") as f:
    version = re.search(r"project\(\w+ VERSION ([0-9.]+)", f.read()).group(1)
setup(version=version)
