# SPDX-License-Identifier: MIT
# Debian packages for the scripts: sourced, never run.
#
#   source "$here/scripts/lib/apt.sh"
#   install_missing setup "${packages[@]}"   # installs those not installed yet
#   apt_get update -qq                        # apt-get itself, where a script needs more
#
# apt_get runs apt-get as root, through sudo otherwise, without standard input, and waits for
# dpkg's lock, which other installs on this machine may hold for a while. install_missing NAME
# PACKAGE... installs with it the packages that are not installed yet, and says which before,
# under NAME, so that a password prompt of sudo comes as no surprise.

apt_sudo=()
((EUID == 0)) || apt_sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive

apt_get() {
    "${apt_sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 "$@" </dev/null
}

# The packages scripts/packages.txt lists, one a line.
listed_packages() {
    grep -v -E '^\s*(#|$)' "$(dirname "${BASH_SOURCE[0]}")/../packages.txt"
}

install_missing() {
    local name=$1 pkg status
    shift
    local missing=()
    for pkg in "$@"; do
        status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
        [[ $status == "install ok installed" ]] || missing+=("$pkg")
    done
    ((${#missing[@]})) || return 0
    if ((EUID == 0)); then
        echo "$name: installing the missing Debian packages with apt-get: ${missing[*]}" >&2
    else
        echo "$name: missing Debian packages: ${missing[*]}" >&2
        echo "$name: about to install them with 'sudo apt-get'; sudo may ask for your password" >&2
    fi
    apt_get update -qq
    apt_get install -y -qq --no-install-recommends "${missing[@]}"
}
