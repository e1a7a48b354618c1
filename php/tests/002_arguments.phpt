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
