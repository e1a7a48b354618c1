dnl The Brisalo extension, linked at load time against the Karvex engine.
PHP_ARG_WITH([karvex],
  [for the Karvex engine],
  [AS_HELP_STRING([--with-karvex=DIR],
    [Karvex prefix: DIR/include/karvex.h and DIR/lib/libKarvex.x64.so])],
  [/usr/local], [no])

PHP_ARG_ENABLE([karvex-runpath],
  [whether to record the Karvex library directory as the module's RUNPATH],
  [AS_HELP_STRING([--disable-karvex-runpath],
    [Do not record DIR/lib as RUNPATH (the library is on the loader's path, as from a package)])],
  [yes], [no])

PHP_ARG_ENABLE([brisalo],
  [whether to enable the Brisalo extension],
  [AS_HELP_STRING([--enable-brisalo], [Enable Brisalo])],
  [yes])

if test "$PHP_BRISALO" != "no"; then
  for dir in "$PHP_KARVEX" /usr/local /usr; do
    if test -r "$dir/include/karvex.h"; then
      KARVEX_DIR=$dir
      break
    fi
  done
  if test -z "$KARVEX_DIR"; then
    AC_MSG_ERROR([karvex.h not found: pass --with-karvex=DIR])
  fi

  PHP_ADD_INCLUDE([$KARVEX_DIR/include])
  PHP_CHECK_LIBRARY([Karvex.x64], [Karv_VerifyPwd],
    [
      if test "$PHP_KARVEX_RUNPATH" != "no"; then
        PHP_ADD_LIBRARY_WITH_PATH([Karvex.x64], [$KARVEX_DIR/lib], [BRISALO_SHARED_LIBADD])
      else
        BRISALO_SHARED_LIBADD="-L$KARVEX_DIR/lib -lKarvex.x64 $BRISALO_SHARED_LIBADD"
      fi
      AC_DEFINE(HAVE_KARVEX, 1, [Karvex engine found])
    ],
    [AC_MSG_ERROR([libKarvex.x64.so not usable in $KARVEX_DIR/lib])],
    [-L$KARVEX_DIR/lib])

  PHP_SUBST(BRISALO_SHARED_LIBADD)
  dnl The .c files of sources.txt, which build.sh copied here beside it.
  BRISALO_SOURCES=`sed -e '/^#/d' -e 's|.*/||' "$abs_srcdir/sources.txt" | grep '\.c$' | tr '\n' ' '`
  PHP_NEW_EXTENSION(brisalo, $BRISALO_SOURCES, $ext_shared)
fi
