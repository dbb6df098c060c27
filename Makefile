# The two entry points: `make run` and `make test`. Both install what they need first.
.PHONY: all deps configure build build-asan-server test run install package clean

all: build

deps:
	scripts/deps.sh

# ccache, when present, makes rebuilds of an unchanged tree cheap.
LAUNCHER := $(if $(shell command -v ccache),-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

configure: deps
	cmake --preset ci $(LAUNCHER)

build: configure
	cmake --build --preset ci

# Only the reference service is built with AddressSanitizer and UBSan; its tests then run a
# second time against that binary, so memory errors in request handling fail the test run.
build-asan-server: deps
	cmake --preset asan $(LAUNCHER)
	cmake --build --preset asan --target tovrika-server

test: build build-asan-server
	scripts/test-env.sh ctest --test-dir build --output-on-failure --timeout 600
	TOVRIKA_SERVER_BINARY=$(CURDIR)/build-asan/bin/tovrika-server scripts/test-env.sh build/bin/test_server

run: build
	scripts/run.sh

# The standard layout under PREFIX (default /usr/local): cmake --install does the work.
PREFIX ?= /usr/local
install: build
	cmake --install build --prefix "$(PREFIX)"

# build/tovrika_<version>_<arch>.deb
package: build
	cmake --build --preset ci --target package

clean:
	rm -rf build build-asan
