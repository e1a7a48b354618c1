--TEST--
Brisalo_SyncTime and Brisalo_UnLocked: drift, lock and unlock
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
require __DIR__ . '/otp.inc';
Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $token);
// A token whose clock runs 7 steps ahead: outside window 2 until synchronised.
var_dump(Brisalo_VerifyPwd($token, 2, totp_now(SEED, 60, 7), $token));
var_dump(Brisalo_SyncTime($token, totp_now(SEED, 60, 7), $token), strlen($token));
var_dump(Brisalo_VerifyPwd($token, 2, totp_now(SEED, 60, 8), $token));
// Ten failures lock it; unlock takes a fresh password in the caller's window.
for ($i = 0; $i < 10; $i++) $rc = Brisalo_VerifyPwd($token, 2, 'abcdef', $token);
var_dump($rc);
var_dump(Brisalo_VerifyPwd($token, 2, totp_now(SEED, 60, 9), $out), $out === $token);
var_dump(Brisalo_SyncTime($token, totp_now(SEED, 60, 9), $out), $out === $token);
var_dump(Brisalo_UnLocked($token, 10, 'abcdef', $token));
var_dump(Brisalo_UnLocked($token, 10, totp_now(SEED, 60, 9), $token));
var_dump(Brisalo_VerifyPwd($token, 5, totp_now(SEED, 60, 10), $token));
Brisalo_SeedEnv(1, 'SN0001', SEED_HEX, $v1);
var_dump(Brisalo_SyncTime($v1, '123456', $out), $out === $v1);
var_dump(Brisalo_UnLocked($v1, 2, '1234', $out), $out === $v1);
?>
--EXPECT--
int(15728647)
int(0)
int(256)
int(0)
int(15728648)
int(15728648)
bool(true)
int(15728648)
bool(true)
int(15728648)
int(0)
int(0)
int(15728650)
bool(true)
int(15728644)
bool(true)
