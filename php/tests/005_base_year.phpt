--TEST--
Brisalo_SetUTCYear: applies to exactly the next token function
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$since2007 = 1167609600;
var_dump(Brisalo_SetUTCYear(2007));
Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $a);   // enrolment: leaves the year alone
var_dump(Brisalo_VerifyPwd($a, 2, totp_now(SEED, 60, 0, 6, $since2007), $out));
Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $b);
var_dump(Brisalo_VerifyPwd($b, 2, totp_now(SEED, 60, 0, 6, $since2007), $out));
var_dump(Brisalo_SetUTCYear(1969));
var_dump(Brisalo_VerifyPwd($b, 2, totp_now(SEED), $out));
?>
--EXPECT--
NULL
int(0)
int(15728647)
NULL
int(0)
