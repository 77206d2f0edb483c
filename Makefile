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

# Both runs always run; the last line counts them together, and the target
# fails when a test of either failed (or a run gave no count at all).
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
check: build/orvek build-asan/CMakeCache.txt
	$(CMAKE) --build build-asan -j $(JOBS)
	-cd build && ctest --output-on-failure -j $(JOBS) | tee check.log
	-cd build-asan && $(SANITIZER_ENV) ctest --output-on-failure -j $(JOBS) | tee check.log
	@total=0; failed=0; parts=""; \
	for run in build:optimised build-asan:sanitizer; do \
	  dir=$${run%%:*}; name=$${run#*:}; \
	  counts=$$(sed -n 's/.* \([0-9][0-9]*\) tests* failed out of \([0-9][0-9]*\).*/\1 \2/p' $$dir/check.log); \
	  if [ -z "$$counts" ]; then \
	    failed=$$((failed + 1)); parts="$$parts$${parts:+, }$$name no result"; continue; \
	  fi; \
	  set -- $$counts; failed=$$((failed + $$1)); total=$$((total + $$2)); \
	  parts="$$parts$${parts:+, }$$name $$(($$2 - $$1))/$$2"; \
	done; \
	if [ $$failed -eq 0 ]; then \
	  echo "make check: all $$total tests passed ($$parts)"; \
	else \
	  echo "make check: FAILED (passed: $$parts)"; exit 1; \
	fi

build-bench/CMakeCache.txt:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVEK_BENCH=ON

bench-micro: build-bench/CMakeCache.txt
	$(CMAKE) --build build-bench -j $(JOBS)
	for b in build-bench/*_bench; do $$b; done

install: build/orvek
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1 $(DESTDIR)$(PREFIX)/share/doc/orvek
	install -m 755 build/orvek $(DESTDIR)$(PREFIX)/bin/orvek
	install -m 644 docs/orvek.1 $(DESTDIR)$(PREFIX)/share/man/man1/orvek.1
	install -m 644 docs/reference.md $(DESTDIR)$(PREFIX)/share/doc/orvek/reference.md

format:
	clang-format -i $$(find src tests bench -name '*.cpp' -o -name '*.h')

clean:
	rm -rf build build-asan build-bench

FORCE:
