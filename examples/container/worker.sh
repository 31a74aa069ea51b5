#!/bin/sh
# Stands in for the real application: prints a heartbeat and ends now and then.
for i in 1 2 3 4 5 6 7 8 9 10; do
  echo "worker: heartbeat $i"
  sleep 30
done
