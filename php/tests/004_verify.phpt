--TEST--
Brisalo_VerifyPwd: clear parameter texts and token data
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
$b32 = 'GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ';
// A clear time-based record: 0 on a match, 1 on a miss; the output is "^".
$out = 'x';
var_dump(Brisalo_VerifyPwd("0 0 0 30 $b32", 2, totp_now(SEED, 30), $out), $out);
var_dump(Brisalo_VerifyPwd("0 0 0 30 $b32", 0, totp_now(SEED, 30, 5), $out), $out);
// A clear event-based record at counter 0: RFC 4226's first password.
var_dump(Brisalo_VerifyPwd("1 0 0 0 $b32", 10, '755224', $out), bin2hex($out));

Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $token);
// Window 3 is refused before anything is written.
var_dump(Brisalo_VerifyPwd($token, 3, '123456', $out), $out === $token);
var_dump(Brisalo_VerifyPwd($token, 2, 'abcdef', $out), strlen($out), $out !== $token);
$token = $out;
$pw = totp_now(SEED);
var_dump(Brisalo_VerifyPwd($token, 2, $pw, $out), strlen($out));
$token = $out;
var_dump(Brisalo_VerifyPwd($token, 2, $pw, $out));  // replay
// Not token data at all, and a lone mark shorter than a record.
var_dump(Brisalo_VerifyPwd('not-token-data', 2, '123456', $out));
var_dump(Brisalo_VerifyPwd('^', 2, '123456', $out), $out);
?>
--EXPECT--
int(0)
string(1) "^"
int(1)
string(1) "^"
int(0)
string(4) "5e01"
int(15728646)
bool(true)
int(15728647)
int(256)
bool(true)
int(0)
int(256)
int(15728645)
int(15728641)
int(15728641)
string(1) "^"
