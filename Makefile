# Quelar: the two front doors are `make play` and `make test`. Both install what is missing.
SHELL := /bin/bash
BUILD ?= build
ASAN_BUILD ?= build-asan
JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup build build-asan test test-fast play play-online bench fuzz determinism golden-replays window-games install package clean

all: build

setup:
	@scripts/setup.sh

build: setup
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

build-asan: setup
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUELAR_SANITIZE=ON -DQUELAR_BENCH=OFF >/dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)

# The legs of `make determinism` that `make test` runs too: the two on the plain build cost seconds,
# the x86-64-v3 build is the cheapest of the other three (the README has each one's time).
TEST_LEGS ?= native nofma v3

# Seconds of search per fuzz target in `make test`: enough to catch a promise its reader no longer
# keeps, which shows within the first few thousand inputs; `make fuzz` searches for longer.
FUZZ_TEST_SECONDS ?= 5

# Checks the sources' format, builds twice (plain, and with AddressSanitizer and
# UndefinedBehaviorSanitizer), runs the whole suite headless under Xvfb on both, compares the kept
# replays' traces on TEST_LEGS, and builds the fuzz targets with clang and searches each briefly,
# so that a change to a reader cannot leave its target broken.
test: build build-asan
	@scripts/check-format.sh
	@scripts/run-tests.sh $(BUILD)
	@scripts/run-tests.sh $(ASAN_BUILD)
	@scripts/determinism.sh --build $(BUILD) $(TEST_LEGS)
	@FUZZ_SECONDS=$(FUZZ_TEST_SECONDS) scripts/run-fuzz.sh build-fuzz

# The plain build's suite only, for a quick loop while working.
test-fast: build
	@scripts/run-tests.sh $(BUILD)

# The game with its top list on this computer: no server, no certificates.
play: build
	@scripts/play.sh $(BUILD)

# The game against a private score server on this machine, which it starts and leaves running
# (scripts/local-server.sh --stop stops it).
play-online: build
	@scripts/play.sh --online $(BUILD)

bench: build
	@scripts/run-bench.sh $(BUILD)

# Every reader of outside input under libFuzzer, built with clang beside the two gcc builds, each
# for FUZZ_SECONDS (default 60). `make test` runs the same search for FUZZ_TEST_SECONDS each.
fuzz: setup
	@scripts/run-fuzz.sh build-fuzz

# Plays every kept replay (golden and window games) on five machines and compares their traces bit
# for bit: this x86-64 build, the same binary on the C library's paths for processors without FMA,
# an x86-64-v3 build, an arm64 build under qemu and a WebAssembly build under node
# (scripts/determinism.sh; LEGS="v3 arm64" picks some).
determinism: build
	@scripts/determinism.sh --build $(BUILD) $(LEGS)

# Remakes the golden replays of tests/sim/golden/ (when the rules change, with the rules' version).
golden-replays: build
	@scripts/remake-golden-replays.sh $(BUILD)

# Records the window games of tests/server/data/ again (when the rules change): one game each in a
# real window under Xvfb with xdotool's keys, the second with its process stopped twice mid-play.
window-games: build
	@scripts/record-window-game.sh --build $(BUILD) tests/server/data/window-game.qrp
	@scripts/record-window-game.sh --stalls --build $(BUILD) tests/server/data/window-game-stalls.qrp

# Installs the game (in games/), the score server, the desktop entry, icons, metainfo, man pages,
# the server's systemd units and sysusers file, and the licence notes under $(DESTDIR)$(PREFIX).
install: build
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# Two Debian packages in $(BUILD)/package/, quelar (the game) and quelar-scored (the server), each
# one's dependencies read off its binary's linked libraries.
package: build
	@cd $(BUILD) && cpack -G DEB
	@ls -1 $(BUILD)/package/*.deb

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz build-det
