#!/usr/bin/env bash
# Prints the folder that holds the verified model files (outside the source tree).
echo "${ORVANE_MODEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane/models}"
