/* Argument information of the Brisalo functions. The last argument of
 * the four token functions is the output variable, passed by reference. No
 * return types are declared: the functions return 1 for too few arguments,
 * engine codes as integers, and null or strings where documented. */

ZEND_BEGIN_ARG_INFO_EX(arginfo_confirm_Brisalo_compiled, 0, 0, 1)
    ZEND_ARG_TYPE_INFO(0, arg, IS_STRING, 0)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Brisalo_VerifyPwd, 0, 0, 4)
    ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, window, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, password, IS_STRING, 0)
    ZEND_ARG_INFO(1, token_out)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Brisalo_SyncTime, 0, 0, 3)
    ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, password, IS_STRING, 0)
    ZEND_ARG_INFO(1, token_out)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Brisalo_UnLocked, 0, 0, 4)
    ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, window, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, password, IS_STRING, 0)
    ZEND_ARG_INFO(1, token_out)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Brisalo_SeedEnv, 0, 0, 4)
    ZEND_ARG_TYPE_INFO(0, version, IS_LONG, 0)
    ZEND_ARG_TYPE_INFO(0, serial, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, seed, IS_STRING, 0)
    ZEND_ARG_INFO(1, token_out)
ZEND_END_ARG_INFO()

ZEND_BEGIN_ARG_INFO_EX(arginfo_Brisalo_SetUTCYear, 0, 0, 1)
    ZEND_ARG_TYPE_INFO(0, year, IS_LONG, 0)
ZEND_END_ARG_INFO()

/* Row binding: the MAC of a row under the store key, or null without one;
 * digits, the row's digit count when it keeps one. */
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_Brisalo_RowMac, 0, 3, IS_STRING, 1)
    ZEND_ARG_TYPE_INFO(0, table, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, row_key, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, token, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, digits, IS_LONG, 1, "null")
ZEND_END_ARG_INFO()

/* The password memory: what a row keeps of an accepted password (no
 * wrong_at) or of a wrong one sent at Unix time wrong_at; null when no
 * state key is usable. */
ZEND_BEGIN_ARG_WITH_RETURN_TYPE_INFO_EX(arginfo_Brisalo_PasswordMemo, 0, 2, IS_STRING, 1)
    ZEND_ARG_TYPE_INFO(0, row_key, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO(0, password, IS_STRING, 0)
    ZEND_ARG_TYPE_INFO_WITH_DEFAULT_VALUE(0, wrong_at, IS_LONG, 1, "null")
ZEND_END_ARG_INFO()

PHP_FUNCTION(confirm_Brisalo_compiled);
PHP_FUNCTION(Brisalo_VerifyPwd);
PHP_FUNCTION(Brisalo_SyncTime);
PHP_FUNCTION(Brisalo_UnLocked);
PHP_FUNCTION(Brisalo_SeedEnv);
PHP_FUNCTION(Brisalo_SetUTCYear);
PHP_FUNCTION(Brisalo_RowMac);
PHP_FUNCTION(Brisalo_PasswordMemo);

static const zend_function_entry brisalo_functions[] = {
    PHP_FE(confirm_Brisalo_compiled, arginfo_confirm_Brisalo_compiled)
    PHP_FE(Brisalo_VerifyPwd, arginfo_Brisalo_VerifyPwd)
    PHP_FE(Brisalo_SyncTime, arginfo_Brisalo_SyncTime)
    PHP_FE(Brisalo_UnLocked, arginfo_Brisalo_UnLocked)
    PHP_FE(Brisalo_SeedEnv, arginfo_Brisalo_SeedEnv)
    PHP_FE(Brisalo_SetUTCYear, arginfo_Brisalo_SetUTCYear)
    PHP_FE(Brisalo_RowMac, arginfo_Brisalo_RowMac)
    PHP_FE(Brisalo_PasswordMemo, arginfo_Brisalo_PasswordMemo)
    PHP_FE_END
};
