# The two entry points: `make run` and `make test`. Both install what they need first.
.PHONY: all deps configure build test run install package clean

all: build

deps:
	scripts/deps.sh

configure: deps
	cmake --preset ci

build: configure
	cmake --build --preset ci

test: build
	scripts/test-env.sh ctest --test-dir build --output-on-failure --timeout 600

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
