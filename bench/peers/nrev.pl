% Naive reverse of a 30-element list, R times, each reversal taking the
% previous result: one call of nrev/2 or app/3 is one logical inference,
% 496 per reversal.
%   swipl -O nrev.pl R      prints the final list

:- initialization(main, main).

app([], L, L).
app([H|T], L, [H|R]) :- app(T, L, R).

nrev([], []).
nrev([H|T], R) :- nrev(T, RT), app(RT, [H], R).

rounds(0, L, L) :- !.
rounds(N, L0, L) :- nrev(L0, L1), N1 is N - 1, rounds(N1, L1, L).

main :-
    current_prolog_flag(argv, [Arg|_]),
    atom_number(Arg, Rounds),
    atom_codes(abcdefghijklmnopqrstuvwxyz0123, List),
    rounds(Rounds, List, Final),
    format("~s~n", [Final]).
