/*
 * Declares the module entry and the name and version PHP reports.
 */
#ifndef PHP_BRISALO_H
#define PHP_BRISALO_H

extern zend_module_entry brisalo_module_entry;
#define phpext_brisalo_ptr &brisalo_module_entry

#define PHP_BRISALO_NAME "Brisalo"
#define PHP_BRISALO_VERSION "0.1.0"

#endif
