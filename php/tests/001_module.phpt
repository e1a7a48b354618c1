--TEST--
Brisalo: module name, version, functions in order, phpinfo table, build check
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
var_dump(phpversion('Brisalo'));
echo implode(',', get_extension_funcs('Brisalo')), "\n";
echo confirm_Brisalo_compiled('test'), "\n";
echo strlen(confirm_Brisalo_compiled(str_repeat('x', 100))), "\n";
ob_start();
$r = new ReflectionExtension('Brisalo');
$r->info();
echo trim(ob_get_clean()), "\n";
$f = new ReflectionFunction('Brisalo_VerifyPwd');
var_dump($f->getParameters()[3]->isPassedByReference(), $f->getNumberOfRequiredParameters());
?>
--EXPECTF--
string(5) "0.1.0"
confirm_Brisalo_compiled,Brisalo_VerifyPwd,Brisalo_SyncTime,Brisalo_UnLocked,Brisalo_SeedEnv,Brisalo_SetUTCYear,Brisalo_RowMac,Brisalo_PasswordMemo
Congratulations! You have successfully modified ext/Brisalo/config.m4. Module test is now compiled into PHP.
182
Brisalo

Brisalo support => enabled
State key => %s/state.key
State key status => usable
Row binding => off: rows are not bound (no store key)
Lock file => %s/karvex-{D59BEA15-0EC6-4d62-96A8-FBC257EDE229}.lock
Lock timeout => 10.0 s
bool(true)
int(4)
