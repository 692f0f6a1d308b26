"""Builds `quorvestin.ovra._native` with the project's CMake build (Release, stripped, without
the tests, benchmarks and test-only functions) and places it in the package."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        cmake = shutil.which("cmake")
        if cmake is None:
            sys.exit("building quorvestin.ovra needs cmake and ninja (see README.md, set-up)")
        build_dir = pathlib.Path(self.build_temp).resolve() / "cmake"
        build_dir.mkdir(parents=True, exist_ok=True)
        subprocess.run([
            cmake, "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
            # Release at -O2, the level every other build of the project uses: g++ 12 at -O3
            # reports false -Wrestrict and -Wmaybe-uninitialized findings inside libstdc++.
            "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG",
            f"-DPython3_EXECUTABLE={sys.executable}",
            "-DOVRA_TESTS=OFF", "-DOVRA_BENCH=OFF", "-DOVRA_TEST_HOOKS=OFF",
            "-DCMAKE_MODULE_LINKER_FLAGS=-s",  # stripped: no symbol table, no debug sections
        ], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(self.parallel or os.cpu_count())
        subprocess.run([cmake, "--build", str(build_dir), "--target", "_native", "-j", jobs],
                       check=True)
        built = next((build_dir / "python" / "quorvestin" / "ovra").glob("_native*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    ext_modules=[Extension("quorvestin.ovra._native", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    # Kept apart from the developers' CMake trees (build/, build-asan/, ...).
    options={"build": {"build_base": "build-pip"}},
)
