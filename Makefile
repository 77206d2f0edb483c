# The two commands of the README: `make` builds build/orvek, `make check`
# builds and runs every test, optimised and under the sanitizers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all check bench-micro clean format install

PREFIX ?= /usr/local
DESTDIR ?=

all: build/orvek

build/Makefile build/CMakeCache.txt:
	$(CMAKE) -S . -B build -DCMAKE_BUILD_TYPE=Release

build/orvek: build/CMakeCache.txt FORCE
	$(CMAKE) --build build -j $(JOBS)

build-asan/CMakeCache.txt:
	$(CMAKE) -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVEK_SANITIZE=ON

check: build/orvek build-asan/CMakeCache.txt
	$(CMAKE) --build build-asan -j $(JOBS)
	cd build && ctest --output-on-failure -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

build-bench/CMakeCache.txt:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVEK_BENCH=ON

bench-micro: build-bench/CMakeCache.txt
	$(CMAKE) --build build-bench -j $(JOBS)
	for b in build-bench/*_bench; do $$b; done

install: build/orvek
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1
	install -m 755 build/orvek $(DESTDIR)$(PREFIX)/bin/orvek
	install -m 644 docs/orvek.1 $(DESTDIR)$(PREFIX)/share/man/man1/orvek.1

format:
	clang-format -i $$(find src tests bench -name '*.cpp' -o -name '*.h')

clean:
	rm -rf build build-asan build-bench

FORCE:
