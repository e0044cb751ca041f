% Storage: R rounds (R a multiple of 8) over eight counters in the dynamic
% database, asserta/1 putting the newest entry first and retract/1 taking
% the first that matches, and two boxes, global variables whose contents are
% exchanged, appended to and copied. Round i, for i = R down to 1, with
% r = i mod 8: take counter r out (nothing in the first eight rounds) and
% put it back plus one; append r to box b; take the sum out of box acc and
% put it back plus the counter, read again from the database; when r = 0,
% take the sum out again and put it back plus the sum of a copy of b, then
% empty b. The unit is one store operation: six a round, four more when b
% is emptied. The sum wraps around at 32 bits.
%   swipl -O store.pl R     prints: sum; b's contents; the entries, newest first

:- initialization(main, main).

:- dynamic entry/2.

% exchange(+Box, -Old, +New): hands out what the box held, keeps New.
exchange(Box, Old, New) :- nb_getval(Box, Old), nb_setval(Box, New).

bump(R) :-
    (   retract(entry(R, V)) -> V1 is V + 1 ; V1 = 1 ),
    asserta(entry(R, V1)).

round(I) :-
    R is I mod 8,
    bump(R),
    nb_getval(b, B0), append(B0, [R], B1), nb_setval(b, B1),
    exchange(acc, [S0], []),
    once(entry(R, C)),
    S1 is (S0 + C) /\ 0xFFFFFFFF,
    exchange(acc, [], [S1]),
    (   R =:= 0
    ->  exchange(acc, [S2], []),
        nb_getval(b, Copy), sum_list(Copy, Total),
        S3 is (S2 + Total) /\ 0xFFFFFFFF,
        exchange(acc, [], [S3]),
        exchange(b, _, [])
    ;   true
    ).

rounds(0) :- !.
rounds(I) :- round(I), I1 is I - 1, rounds(I1).

main :-
    current_prolog_flag(argv, [Arg|_]),
    atom_number(Arg, Rounds),
    nb_setval(acc, []), nb_setval(b, []),
    exchange(acc, [], [0]),
    rounds(Rounds),
    nb_getval(acc, [S]),
    (   S >= 0x80000000 -> Sum is S - 0x100000000 ; Sum = S ),
    nb_getval(b, B),
    atomic_list_concat(B, ' ', BoxText),
    findall(Text, (entry(K, V), format(atom(Text), "~d=~d", [K, V])), Texts),
    atomic_list_concat(Texts, ' ', StoreText),
    format("~d;~w;~w~n", [Sum, BoxText, StoreText]).
