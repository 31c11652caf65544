# Conventional entry points. Each works on a fresh Debian 12 machine: it
# installs what it needs first, and only that (scripts/install-deps.sh
# PURPOSE), so `make demo` brings no clang, GStreamer or benchmark library.
JOBS ?= $(shell nproc)
BUILD ?= build
CMAKE_FLAGS ?=
SAN_COMMON := -fno-omit-frame-pointer -fno-sanitize-recover=all

.PHONY: all deps docs build test sanitize asan tsan demo demo-rtsp bench fuzz clean format windows windows-deps windows-test

all: build

deps: deps-build
deps-%:
	@scripts/install-deps.sh $*

build: deps-build
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

test: deps-test build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

asan: deps-test
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DORVA_WERROR=ON -DORVA_BUILD_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=address,undefined $(SAN_COMMON)" \
	  -DCMAKE_C_FLAGS="-O1 -fsanitize=address,undefined $(SAN_COMMON)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan --output-on-failure -j $(JOBS)

tsan: deps-test
	cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DORVA_WERROR=ON -DORVA_BUILD_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=thread $(SAN_COMMON)" \
	  -DCMAKE_C_FLAGS="-O1 -fsanitize=thread $(SAN_COMMON)" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
	  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=thread"
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp \
	  ctest --test-dir build-tsan --output-on-failure -j $(JOBS)

sanitize: asan tsan

# The host program on its built-in scene; it prints where its pictures went.
DEMO_OUT ?= $(BUILD)/demo
demo: build
	$(BUILD)/bin/orva-player --out $(DEMO_OUT)
	@echo "contact sheet: $(DEMO_OUT)/contact-sheet.png; timing plots: $(DEMO_OUT)/timing-*.svg"

# The host program as a network client: a 720p30 camera clip served by the
# loopback RTSP server (127.0.0.1 only) and played for DEMO_RTSP_SECONDS.
# DEMO_RTSP_SERVER="--drop 0.05" damages it, DEMO_RTSP_PLAYER="--rtsp-transport udp".
DEMO_RTSP_SECONDS ?= 10
DEMO_RTSP_SERVER ?=
DEMO_RTSP_PLAYER ?=
demo-rtsp: deps-demo-rtsp build
	@mkdir -p $(BUILD)/demo-rtsp
	ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30 -f lavfi -i sine=sample_rate=48000 \
	  -t $$(( $(DEMO_RTSP_SECONDS) + 5 )) -c:v libx264 -preset veryfast -b:v 2M -g 30 -bf 0 \
	  -pix_fmt yuv420p -c:a aac $(BUILD)/demo-rtsp/camera.mp4
	@log=$(BUILD)/demo-rtsp/server.log; \
	/usr/bin/python3 tests/hosts/camera_server.py --port 0 $(DEMO_RTSP_SERVER) \
	  /camera=$(BUILD)/demo-rtsp/camera.mp4,video=h264,audio=aac > $$log 2>&1 & pid=$$!; \
	trap "kill $$pid 2>/dev/null" EXIT; port=; \
	for i in $$(seq 100); do port=$$(awk '/^port/{print $$2}' $$log); [ -n "$$port" ] && break; sleep 0.1; done; \
	[ -n "$$port" ] || { cat $$log; exit 1; }; \
	$(BUILD)/bin/orva-player --duration $(DEMO_RTSP_SECONDS) --out $(BUILD)/demo-rtsp $(DEMO_RTSP_PLAYER) \
	  rtsp://127.0.0.1:$$port/camera

# The reference of the public headers and the guides, in $(BUILD)/docs/html;
# any Doxygen warning (an undocumented public member) fails it.
docs: deps-build deps-docs
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_WERROR=ON $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target docs
	@echo "reference: $(BUILD)/docs/html/index.html"

clean:
	rm -rf $(BUILD) build-asan build-tsan build-bench build-fuzz $(WINDOWS_BUILD)

format:
	clang-format -i $$(git ls-files '*.h' '*.cpp')

# One table of figures; BENCH_FLAGS="--only micro" runs a part of it.
BENCH_FLAGS ?=
bench: deps-bench
	cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DORVA_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-bench -j $(JOBS)
	@python3 scripts/bench.py build-bench $(BENCH_FLAGS)

FUZZ_SECONDS ?= 60
fuzz: deps-fuzz
	cmake -S . -B build-fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DCMAKE_BUILD_TYPE=Debug -DORVA_BUILD_FUZZERS=ON -DORVA_BUILD_TESTS=OFF -DORVA_BUILD_BENCHMARKS=OFF \
	  -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
	  -DCMAKE_C_FLAGS="-O1 -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
	  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined"
	cmake --build build-fuzz -j $(JOBS)
	@set -e; for f in build-fuzz/bin/*Fuzzer; do \
	  name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; \
	  echo "== $$name ($(FUZZ_SECONDS) s)"; \
	  $$f -max_total_time=$(FUZZ_SECONDS) -print_final_stats=1 build-fuzz/corpus/$$name fuzz/corpus/$$name \
	    > build-fuzz/$$name.log 2>&1 || { tail -40 build-fuzz/$$name.log; exit 1; }; \
	  grep -E '^Done|stat::number_of_executed_units' build-fuzz/$$name.log; \
	done

# Windows x64: the DLLs, the FFmpeg plug-in, the host program, the test
# plug-ins and the test suite, cross-built with mingw-w64; the tests run under
# wine. The decoder libraries are cross-built first from Debian's sources,
# once per machine: the build is kept in ~/.cache/orva/windows-deps
# (scripts/build-windows-deps.sh), and build-windows/deps links to it.
WINDOWS_BUILD ?= build-windows
windows-deps: deps-windows
	scripts/build-windows-deps.sh $(WINDOWS_BUILD)/deps $(JOBS)

windows: windows-deps
	cmake -S . -B $(WINDOWS_BUILD) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORVA_WERROR=ON \
	  -DORVA_WINDOWS_DEPS=$(abspath $(WINDOWS_BUILD))/deps \
	  -DORVA_BUILD_BENCHMARKS=OFF $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows-test: windows
	scripts/wine-ctest.sh $(WINDOWS_BUILD) -j $(JOBS)
