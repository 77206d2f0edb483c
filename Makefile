# The two commands of the README: `make` builds build/orvek, `make check`
# builds and runs every test, optimised and under the sanitizers.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE ?= cmake

.PHONY: all check bench-micro clean difftest format install fuzz fuzz-build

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

# Differential runs against gawk and mawk (tests/differential/README.md);
# not part of check, since it needs those programs on the PATH.
difftest: build/orvek build-asan/CMakeCache.txt
	$(CMAKE) --build build-asan -j $(JOBS) --target orvek
	python3 tests/differential/run.py

build-bench/CMakeCache.txt:
	$(CMAKE) -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVEK_BENCH=ON

bench-micro: build-bench/CMakeCache.txt
	$(CMAKE) --build build-bench -j $(JOBS)
	for b in build-bench/*_bench; do $$b; done

# Fuzzing (README, "Fuzzing"): every target of fuzz/ for FUZZ_SECONDS each,
# one after another (make -j5 fuzz runs them side by side). Needs clang++
# with libFuzzer; installs nothing. Findings are left in fuzz-findings/<target>/.
FUZZ_SECONDS ?= 600
FUZZ_TARGETS = compile run regex records saved
# One worker process (-fork=1) that carries on past a finding, so that a run
# lasts its set time and leaves every finding it made.
FUZZ_FLAGS = -fork=1 -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    -detect_leaks=0 -max_len=65536 -rss_limit_mb=4096
# The regex target runs in the fuzzing process, whose error reports are noise;
# the others write nothing of their own but a child's report.
fuzz_flags_regex = -close_fd_mask=3
fuzz_flags_compile = -dict=fuzz/orvek.dict
fuzz_flags_run = -dict=fuzz/orvek.dict

fuzz-build: build/orvek
	@printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' | \
	    clang++ -x c++ -fsanitize=fuzzer - -o /dev/null 2>/dev/null || { \
	    echo "make fuzz needs clang++ with libFuzzer (Debian: apt-get install clang libclang-rt-14-dev)"; exit 1; }
	$(CMAKE) -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ -DORVEK_FUZZ=ON
	$(CMAKE) --build build-fuzz -j $(JOBS) $(addprefix --target fuzz_,$(FUZZ_TARGETS))
	python3 fuzz/make_seeds.py build/orvek build-fuzz/seeds

fuzz: $(addprefix fuzz-,$(FUZZ_TARGETS))
	@echo "Findings (crash-*, timeout-*, oom-*), if any, are in fuzz-findings/<target>/:"
	@find fuzz-findings -type f 2>/dev/null | sed 's/^/  /'

fuzz-%: fuzz-build
	mkdir -p build-fuzz/corpus/$* fuzz-findings/$*
	build-fuzz/fuzz/fuzz_$* $(FUZZ_FLAGS) $(fuzz_flags_$*) -max_total_time=$(FUZZ_SECONDS) \
	    -artifact_prefix=fuzz-findings/$*/ \
	    build-fuzz/corpus/$* build-fuzz/seeds/$* $(wildcard fuzz/regressions/$*) \
	    > fuzz-findings/$*.log 2>&1 || { tail -40 fuzz-findings/$*.log; exit 1; }
	@grep -E 'DONE|Done' fuzz-findings/$*.log | tail -2

install: build/orvek
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/share/man/man1 $(DESTDIR)$(PREFIX)/share/doc/orvek
	install -m 755 build/orvek $(DESTDIR)$(PREFIX)/bin/orvek
	install -m 644 docs/orvek.1 $(DESTDIR)$(PREFIX)/share/man/man1/orvek.1
	install -m 644 docs/reference.md $(DESTDIR)$(PREFIX)/share/doc/orvek/reference.md

format:
	clang-format -i $$(find src tests bench -name '*.cpp' -o -name '*.h')

clean:
	rm -rf build build-asan build-bench build-fuzz

FORCE:
