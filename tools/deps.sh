#!/usr/bin/env bash
# Sourced by the other scripts: makes sure the Debian packages that building
# and testing need are present. As root it installs what is missing; as any
# other user it names the packages and the command that installs them.
# Usage: lorvane_need_packages [--tests]

lorvane_missing_packages() {
    local want=(cmake g++ make python3 xz-utils gzip bzip2 zlib1g-dev liblzma-dev libbz2-dev libcadical-dev)
    if [ "${1:-}" = "--tests" ]; then
        want+=(libgtest-dev clang libclang-rt-14-dev pybind11-dev python3-pybind11 python3-dev python3-pip python3-setuptools python3-wheel
               python3-pytest libopenmpi-dev openmpi-bin)
    fi
    local missing=()
    for p in "${want[@]}"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    echo "${missing[@]}"
}

lorvane_need_packages() {
    local missing
    missing=$(lorvane_missing_packages "$@")
    [ -z "$missing" ] && return 0
    if [ "$(id -u)" = 0 ]; then
        echo "Installing missing packages: $missing"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -q && apt-get install -y -q $missing || return 1
    else
        echo "Missing packages: $missing" >&2
        echo "Install them with:  sudo apt-get update && sudo apt-get install -y $missing" >&2
        return 1
    fi
}
