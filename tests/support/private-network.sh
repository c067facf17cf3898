#!/bin/sh
# Runs a test in a network namespace of its own (only loopback, nothing leaves the machine) and
# with a private /run/avahi-daemon, for tests that start SoapySDRServer and avahi-daemon. Where
# no namespace can be made (no privilege), the test runs as it is and is told why, in
# VESK_PRIVATE_NETWORK_PROBLEM, so that it can skip saying so.
if [ "$VESK_PRIVATE_NETWORK" != 1 ]; then
  if problem=$(unshare --net --mount --propagation private true 2>&1); then
    exec env VESK_PRIVATE_NETWORK=1 unshare --net --mount --propagation private -- "$0" "$@"
  fi
  exec env VESK_PRIVATE_NETWORK_PROBLEM="$problem" "$@"
fi
if ! ip link set lo up || ! mkdir -p /run/avahi-daemon || ! mount -t tmpfs tmpfs /run/avahi-daemon; then
  exec env VESK_PRIVATE_NETWORK=0 VESK_PRIVATE_NETWORK_PROBLEM="could not set up loopback and /run/avahi-daemon" "$@"
fi
exec "$@"
