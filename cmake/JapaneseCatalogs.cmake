# Japanese interface text from the message catalogs of Debian packages that scripts/setup.sh
# installs, as "package/domain" for /usr/share/locale/ja/LC_MESSAGES/<domain>.mo. The pack
# builder counts how often each spelling is written in the first list; the conversion benchmark
# takes its phrases from the second, which shares no package with the first.
set(HALVO_COUNTED_CATALOGS
    libgtk-3-common/gtk30
    libgtk-3-common/gtk30-properties
    libglib2.0-data/glib20
    gnupg-l10n/gnupg2
    coreutils/coreutils
    gettext/gettext-tools)
set(HALVO_PHRASE_CATALOGS
    libc-l10n/libc
    dpkg/dpkg
    apt/apt
    tar/tar
    wget/wget
    shared-mime-info/shared-mime-info
    gsettings-desktop-schemas/gsettings-desktop-schemas
    diffutils/diffutils
    findutils/findutils
    sed/sed)

# The catalog files of a list into out_var; a missing one stops the configuration with its
# package, as a missing lexicon does.
function(halvo_catalog_files list out_var)
  set(files)
  foreach(entry IN LISTS ${list})
    string(REPLACE "/" ";" parts "${entry}")
    list(GET parts 0 package)
    list(GET parts 1 domain)
    set(file "/usr/share/locale/ja/LC_MESSAGES/${domain}.mo")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "${file} (Debian package ${package}) is missing: run scripts/setup.sh or configure "
                          "with -DHALVO_BUILD_PACKS=OFF")
    endif()
    list(APPEND files "${file}")
  endforeach()
  set(${out_var} ${files} PARENT_SCOPE)
endfunction()
