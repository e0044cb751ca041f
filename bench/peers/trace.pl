% The protocol of a traced run of the naive-reverse program (nrev.lst) for
% R reversals, written step by step as refrun writes it with tracing from
% step 1: for each step "\nS:n\nI: ...\nO: ...\n", then the final report.
% The call and its replacement are printed as refrun prints them: 'c' for a
% character, /n/ for a number, /Name/ for a label, ( ) for brackets and
% K ... . for a call. Lists are lists of character codes. The unit is one
% step, as in refrun.
%   swipl -O trace.pl R PROTOCOL

:- initialization(main, main).

% A call or a replacement is a list of pieces: t(Text) is written as it is,
% chars(List) as the characters of List, num(N) as the number N.
emit([]).
emit([P|Ps]) :- emit_piece(P), emit(Ps).

emit_piece(t(Text)) :- write(out, Text).
emit_piece(num(N)) :- format(out, " /~d/", [N]).
emit_piece(chars(L)) :- emit_chars(L).

emit_chars([]).
emit_chars([C|Cs]) :-
    put_code(out, 0' ), put_code(out, 0''),
    put_code(out, C), put_code(out, 0''),
    emit_chars(Cs).

step(Call, Replacement) :-
    nb_getval(steps, N0), N is N0 + 1, nb_setval(steps, N),
    format(out, "~nS:~d~nI:", [N]), emit(Call),
    write(out, '\nO:'), emit(Replacement), nl(out).

app([], B, B) :-
    step([t(' K /App/ ( )'), chars(B), t(' .')], [chars(B)]).
app([H|T], B, [H|R]) :-
    step([t(' K /App/ ('), chars([H|T]), t(' )'), chars(B), t(' .')],
         [chars([H]), t(' K /App/ ('), chars(T), t(' )'), chars(B), t(' .')]),
    app(T, B, R).

nrev([], []) :-
    step([t(' K /Nrev/ .')], []).
nrev([H|T], R) :-
    step([t(' K /Nrev/'), chars([H|T]), t(' .')],
         [t(' K /App/ ( K /Nrev/'), chars(T), t(' . )'), chars([H]), t(' .')]),
    nrev(T, RT), app(RT, [H], R).

count(A, [], A) :-
    step([t(' K /Count/'), num(A), t(' .')], [num(A)]).
count(A, [D|Ds], N) :-
    A10 is A * 10, V is D - 0'0, A1 is A10 + V,
    step([t(' K /Count/'), num(A), chars([D|Ds]), t(' .')],
         [t(' K /Count/ K /Add/ K /Mul/'), num(A), t(' /10/ . K /Sub/'),
          chars([D]), t(' /48/ . .'), chars(Ds), t(' .')]),
    step([t(' K /Mul/'), num(A), t(' /10/ .')], [num(A10)]),
    step([t(' K /Sub/'), chars([D]), t(' /48/ .')], [num(V)]),
    step([t(' K /Add/'), num(A10), num(V), t(' .')], [num(A1)]),
    count(A1, Ds, N).

loop(0, L, L) :- !.
loop(N, L0, L) :-
    step([t(' K /Loop/'), num(N), t(' ('), chars(L0), t(' ) .')],
         [t(' K /Loop/ K /Sub/'), num(N), t(' /1/ . ( K /Nrev/'), chars(L0), t(' . ) .')]),
    N1 is N - 1,
    step([t(' K /Sub/'), num(N), t(' /1/ .')], [num(N1)]),
    nrev(L0, L1),
    loop(N1, L1, L).

main :-
    current_prolog_flag(argv, [Arg, File|_]),
    atom_codes(Arg, Digits),
    open(File, write, _, [alias(out), encoding(octet), buffer(full)]),
    nb_setval(steps, 0),
    atom_codes(abcdefghijklmnopqrstuvwxyz0123, List),
    step([t(' K /Go/ .')],
         [t(' K /Loop/ K /Count/ /0/ K /Line/ . . ('), chars(List), t(' ) .')]),
    step([t(' K /Line/ .')], [chars(Digits)]),
    count(0, Digits, Rounds),
    loop(Rounds, List, Final),
    step([t(' K /Loop/ /0/ ('), chars(Final), t(' ) .')], [chars(Final)]),
    nb_getval(steps, Steps),
    % The report; its two labels are code page 866 bytes.
    format(out, "~nS:~d cc=0~n", [Steps]),
    maplist(put_code(out), [0x8F, 0x87, 0':]), emit_chars(Final), nl(out),
    maplist(put_code(out), [0x8A, 0x8E, 0x8F, 0':]), nl(out),
    close(out).
