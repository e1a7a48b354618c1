--TEST--
Brisalo: too few arguments return 1 before the parser; PHP 8's parser throws for the rest
--EXTENSIONS--
Brisalo
--INI--
brisalo.state_key_file={PWD}/state.key
--FILE--
<?php
$a = 'keep'; $b = 'keep';
var_dump(Brisalo_SeedEnv(2, 'SN01', 'abc'));
var_dump(Brisalo_VerifyPwd('x', 2, '123456'));
var_dump(Brisalo_SyncTime($a, $b));
var_dump($a, $b);
var_dump(Brisalo_UnLocked('x', 2));
var_dump(Brisalo_SetUTCYear());
$calls = [
    fn() => Brisalo_SeedEnv('two', 'SN01', 'abc', $out),
    fn() => Brisalo_VerifyPwd('x', 'wide', '123456', $out),
    fn() => Brisalo_SyncTime('x', '123456', $out, 'extra'),
    fn() => Brisalo_SetUTCYear('year'),
    fn() => confirm_Brisalo_compiled(),
];
// A NUL byte would end the engine's C string early: `<valid>\0zz` was
// accepted as the valid code.
require __DIR__ . '/otp.inc';
Brisalo_SeedEnv(2, 'SN0001', SEED_HEX, $token);
$calls = array_merge($calls, [
    fn() => Brisalo_VerifyPwd($token, 2, totp_now(SEED) . "\0zz", $out),
    fn() => Brisalo_UnLocked($token, 2, totp_now(SEED) . "\0zz", $out),
    fn() => Brisalo_SyncTime($token . "\0", totp_now(SEED), $out),
    fn() => Brisalo_SeedEnv(2, "SN01\0X", SEED_HEX, $out),
    fn() => Brisalo_RowMac('t', "alice\0", 'x'),
    fn() => Brisalo_PasswordMemo('alice', "755224\0"),
]);
foreach ($calls as $call) {
    try { $call(); echo "no exception\n"; }
    catch (Throwable $e) { echo get_class($e), "\n"; }
}
?>
--EXPECT--
int(1)
int(1)
int(1)
string(4) "keep"
string(4) "keep"
int(1)
int(1)
TypeError
TypeError
ArgumentCountError
TypeError
ArgumentCountError
ValueError
ValueError
ValueError
ValueError
ValueError
ValueError
