# The commands of the README: `make run`, `make test`, `make deb`, `make deb-check`
# and `make other-release`.
.PHONY: run test build deb deb-check other-release

JOBS := $(shell nproc)

# The program and the simulator only: the tests need packages that `run` does not install.
build:
	tools/install-deps.sh run
	cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUX_TESTS=OFF
	cmake --build build -j$(JOBS) --target zuxfiler zuxsim

run: build
	tools/run.sh

test:
	tools/install-deps.sh test
	tools/run-tests.sh

deb:
	tools/install-deps.sh deb
	tools/deb/build.sh

deb-check: deb
	tools/install-deps.sh deb-check
	tools/deb/check.sh

other-release:
	tools/install-deps.sh other-release
	tools/other-release.sh full
