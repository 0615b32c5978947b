# Sourced by scripts/install-deps.sh and scripts/install-dev-tools.sh.
#
#   install_missing [--update-if-no-lists] PACKAGE...
#
# Installs those of the Debian packages that are not installed yet (with sudo
# when not root); does nothing when all are there. If an install fails, the
# package lists are updated and the install tried once more. With
# --update-if-no-lists the lists are updated first on a machine that has none
# yet, or when ZENTOR_APT_UPDATE=1.

install_missing() {
  local update_first=0
  if [ "${1:-}" = --update-if-no-lists ]; then
    update_first=1
    shift
  fi

  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done

  if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    if [ "$update_first" = 1 ]; then
      # A fresh machine has no package lists yet.
      if [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v -e lock -e partial)" ] || [ "${ZENTOR_APT_UPDATE:-0}" = 1 ]; then
        $SUDO apt-get update
      fi
    fi
    if ! $SUDO apt-get install -y --no-install-recommends "${missing[@]}"; then
      $SUDO apt-get update
      $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
    fi
  fi
}
