#!/usr/bin/env bash
# Installs every Debian package that building, testing and running the station need.
# Idempotent: when everything is present it only asks dpkg and returns.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git
  # the layout check of scripts/test.sh
  clang-format
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite qt6-qpa-plugins libgl-dev
  # Qt's own Simplified Chinese texts (message box buttons, file dialogs), loaded at start-up
  qt6-translations-l10n
  libsqlite3-dev libssl-dev libldap-dev libmbedtls-dev
  rime-data-pinyin-simp mecab-ipadic libhangul-data
  # Japanese spelling counts: MeCab and msgunfmt, and the packages whose Japanese message catalogs
  # cmake/JapaneseCatalogs.cmake names (counted ones, then those of the conversion benchmark)
  mecab mecab-ipadic-utf8 gettext
  libgtk-3-common libglib2.0-data gnupg-l10n coreutils
  libc-l10n dpkg apt tar wget shared-mime-info gsettings-desktop-schemas diffutils findutils sed
  libgtest-dev libgmock-dev
  slapd ldap-utils openssl
  # a private Active Directory domain controller for the directory tests
  samba-ad-dc samba-ad-provision
  xvfb xauth fonts-noto-cjk
  g++-mingw-w64-x86-64
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  SUDO=(sudo)
fi

echo "[setup] installing: ${missing[*]}"
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
