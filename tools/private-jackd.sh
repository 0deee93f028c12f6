#!/usr/bin/env bash
# Runs a private JACK server called $1 on the dummy driver, which needs no
# sound hardware: for the tests, the demo of `make run` and the benchmarks.
# With $2, an ALSA card ("hw:Dummy"), it runs on that card instead, through
# jackd's ALSA backend with its seq MIDI driver, which shows every ALSA
# sequencer port again as a JACK port.
# Large periods: a small shared machine misses short cycles, and a missed
# cycle drops its MIDI data. A long client timeout: under load the server
# would otherwise drop a client that answers late, and its data with it.
if [ -n "${2:-}" ]; then
  exec jackd -n "$1" -t 10000 -d alsa -d "$2" -r 48000 -p 2048 -X seq
fi
exec jackd -n "$1" -t 10000 -d dummy -r 48000 -p 2048
